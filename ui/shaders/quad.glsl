#version 300 es
// One triangle that covers the whole viewport, made from the vertex index alone:
// vertices (0,0), (2,0), (0,2) in uv, so uv runs 0..1 across the viewport, (0,0) at its lower left.
out vec2 uv;

void main() {
    int k = gl_VertexID;
    uv = vec2((2 * k) & 2, k & 2);
    gl_Position = vec4(2.0 * uv - 1.0, 0.0, 1.0);
}
