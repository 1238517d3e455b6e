#version 130
// Shows an unsigned-integer texture: each texel is fetched unfiltered and
// 255 becomes full intensity.

uniform usampler2D texImage;

in vec2 texCoord;

void main()
{
    ivec2 size = textureSize(texImage, 0);
    ivec2 texel = clamp(ivec2(floor(texCoord * vec2(size))), ivec2(0), size - 1);
    gl_FragColor = vec4(texelFetch(texImage, texel, 0)) / 255.0;
}
