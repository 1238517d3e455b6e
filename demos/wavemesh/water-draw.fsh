#version 120
// The sky reflected in the water. The cube map is addressed with world
// directions (z up), so the reflected view ray looks the sky up directly.

uniform samplerCube reflectionMap;
uniform vec3 eye;  // viewer position, world space

varying vec3 worldPosition;
varying vec3 worldNormal;

const vec3 deepWater = vec3(0.02, 0.10, 0.16);

void main()
{
    vec3 n = normalize(worldNormal);
    vec3 view = normalize(worldPosition - eye);
    // Seen from below (the surface can be turned over), reflect about the side facing the viewer.
    if (dot(view, n) > 0.0)
        n = -n;
    vec3 sky = textureCube(reflectionMap, reflect(view, n)).rgb;
    // Schlick's curve, lifted so the sky still shows when looking down steeply.
    float facing = clamp(-dot(view, n), 0.0, 1.0);
    float fresnel = 0.2 + 0.8 * pow(1.0 - facing, 3.0);
    gl_FragColor = vec4(mix(deepWater, sky, fresnel), 1.0);
}
