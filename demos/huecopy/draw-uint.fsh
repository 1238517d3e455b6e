#version 130
// The scene of draw.fsh written as unsigned integers 0..255 into an 8-bit
// unsigned-integer colour attachment; the only output takes location 0.

uniform sampler2D texImage;

in vec3 eyePosition;
in vec3 eyeNormal;
in vec2 texCoord;

out uvec4 fragColor;

const vec3 lightOffset = vec3(0.4, 0.8, 0.0);
const float ambient = 0.35;
const float diffuse = 0.65;
const float specular = 0.2;
const float shininess = 40.0;

void main()
{
    vec4 texel = texture(texImage, texCoord);
    if (texel.rgb == vec3(0.0))
        texel = gl_Color;

    vec3 n = normalize(eyeNormal);
    vec3 toLight = normalize(lightOffset - eyePosition);
    vec3 toEye = normalize(-eyePosition);
    float lambert = max(dot(n, toLight), 0.0);
    float light = ambient + diffuse * lambert;
    float spot = lambert > 0.0 ? pow(max(dot(n, normalize(toLight + toEye)), 0.0), shininess) : 0.0;

    vec3 diffuseColour = texel.rgb * light;
    float highlight = min(specular * spot, 1.0 - max(diffuseColour.r, max(diffuseColour.g, diffuseColour.b)));
    vec4 colour = vec4(diffuseColour + vec3(highlight), texel.a);
    // To nearest with ties to even, as GL converts draw.fsh's colour for its
    // normalised 8-bit attachment: adding 0.5 and truncating differs at ties
    // and moves a pixel across the hue band's edge now and then.
    fragColor = uvec4(roundEven(clamp(colour, 0.0, 1.0) * 255.0));
}
