#version 110
// Depth-faded particles, vertex stage. Every particle arrives as four
// vertices at its centre: texture set 0 names the corner, set 1 holds
// (centre, size). The corner is spread in eye space, so the square always
// faces the camera.

varying vec2 corner;

void main()
{
    vec4 centre = gl_ModelViewMatrix * vec4(gl_Vertex.xyz, 1.0);
    float size = gl_MultiTexCoord1.w;
    vec2 offset = (gl_MultiTexCoord0.xy - vec2(0.5)) * size;
    gl_Position = gl_ProjectionMatrix * (centre + vec4(offset, 0.0, 0.0));
    corner = gl_MultiTexCoord0.xy;
}
