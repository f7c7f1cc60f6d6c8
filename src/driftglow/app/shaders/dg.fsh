#version 110
#extension GL_ARB_texture_rectangle : enable
// Depth-faded particles, fragment stage. The scene's window-space depth at
// this pixel and the fragment's own are turned into eye distances with the
// projection's near and far terms; the particle's opacity fades to nothing
// as the two meet, along a smoothstep so that no edge shows where the
// particle crosses the floor or a block.

uniform sampler2DRect depthMap;
uniform sampler2D particleMap;

varying vec2 corner;

// World units over which a particle fades in front of the geometry.
const float fadeDistance = 0.35;

float eyeDistance(float windowDepth)
{
    // For a perspective projection, ndc z = (A z + B) / -z with A and B the
    // third row's terms, so the distance along the view is B / (ndc + A).
    float ndc = windowDepth * 2.0 - 1.0;
    return gl_ProjectionMatrix[3][2] / (ndc + gl_ProjectionMatrix[2][2]);
}

void main()
{
    vec4 smoke = texture2D(particleMap, corner);
    float scene = eyeDistance(texture2DRect(depthMap, gl_FragCoord.xy).r);
    float particle = eyeDistance(gl_FragCoord.z);
    float fade = smoothstep(0.0, fadeDistance, scene - particle);
    gl_FragColor = vec4(smoke.rgb, smoke.a * fade);
}
