#version 120
// Textured scene under one white light near the viewer. Diffuse and ambient
// light form one scalar that scales the texel, and the highlight is added to
// all channels alike, up to saturation: both leave the texel's hue as it is,
// so the orange that the hue pass keeps stays in its band.

uniform sampler2D texImage;

varying vec3 eyePosition;
varying vec3 eyeNormal;
varying vec2 texCoord;

const vec3 lightOffset = vec3(0.4, 0.8, 0.0);  // from the viewer, in eye space
const float ambient = 0.35;
const float diffuse = 0.65;
const float specular = 0.2;
const float shininess = 40.0;

void main()
{
    vec4 texel = texture2D(texImage, texCoord);
    // Texture name 0 samples as opaque black; such surfaces show their vertex colour instead.
    if (texel.rgb == vec3(0.0))
        texel = gl_Color;

    vec3 n = normalize(eyeNormal);
    vec3 toLight = normalize(lightOffset - eyePosition);
    vec3 toEye = normalize(-eyePosition);
    float lambert = max(dot(n, toLight), 0.0);
    float light = ambient + diffuse * lambert;
    float spot = lambert > 0.0 ? pow(max(dot(n, normalize(toLight + toEye)), 0.0), shininess) : 0.0;

    vec3 diffuseColour = texel.rgb * light;
    // The highlight stops where the brightest channel saturates: clipping one
    // channel would move the hue.
    float highlight = min(specular * spot, 1.0 - max(diffuseColour.r, max(diffuseColour.g, diffuseColour.b)));
    gl_FragColor = vec4(diffuseColour + vec3(highlight), texel.a);
}
