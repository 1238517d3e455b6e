#version 120
// Scene geometry as the fixed-function calls give it (vertex, normal, texture
// coordinate set 0, current colour); lighting is done per fragment in eye space.

varying vec3 eyePosition;
varying vec3 eyeNormal;
varying vec2 texCoord;

void main()
{
    vec4 p = gl_ModelViewMatrix * gl_Vertex;
    eyePosition = p.xyz / p.w;
    eyeNormal = gl_NormalMatrix * gl_Normal;
    texCoord = gl_MultiTexCoord0.xy;
    gl_FrontColor = gl_Color;
    gl_Position = gl_ProjectionMatrix * p;
}
