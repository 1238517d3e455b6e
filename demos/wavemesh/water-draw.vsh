#version 120
// Water surface. The position comes as the vertex, the animation's slope
// record (dz/dx, dz/dy, 1/|slope|, 0) as texture coordinate set 0. The
// modelview matrix holds only the model's rotations and height scale (the
// viewing transform sits in the projection), so it maps into world space.

uniform vec3 eye;  // viewer position, world space

varying vec3 viewRay;  // from the eye to the vertex, world space
varying vec3 worldNormal;

void main()
{
    // Rotations and a scale leave w at the kernel's 1, so no divide is needed.
    vec4 world = gl_ModelViewMatrix * gl_Vertex;
    viewRay = world.xyz - eye;
    // The normal of z = h(x, y) is (-dh/dx, -dh/dy, 1). The third component of
    // the record is not used: it is infinite where the surface is level.
    // gl_NormalMatrix (inverse transpose) keeps it normal under the height scale.
    worldNormal = gl_NormalMatrix * vec3(-gl_MultiTexCoord0.xy, 1.0);
    gl_Position = gl_ProjectionMatrix * world;
}
