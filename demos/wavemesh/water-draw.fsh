#version 120
// The sky reflected in the water. The cube map is addressed with world
// directions (z up), so the reflected view ray looks the sky up directly.

uniform samplerCube reflectionMap;

varying vec3 viewRay;
varying vec3 worldNormal;

const vec3 deepWater = vec3(0.02, 0.10, 0.16);

void main()
{
    vec3 n = normalize(worldNormal);
    vec3 view = normalize(viewRay);
    // The reflection is the same about either side of the surface, so a
    // surface seen from below (it can be turned over) needs no flip: only
    // the angle to the viewer matters, whichever side faces them.
    float d = dot(view, n);
    vec3 sky = textureCube(reflectionMap, view - (2.0 * d) * n).rgb;
    // Schlick's curve, lifted so the sky still shows when looking down steeply.
    float grazing = 1.0 - min(abs(d), 1.0);
    float fresnel = 0.2 + 0.8 * (grazing * grazing * grazing);
    gl_FragColor = vec4(mix(deepWater, sky, fresnel), 1.0);
}
