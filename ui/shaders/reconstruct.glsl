#version 300 es
precision highp float;

// Last pass, at the canvas's size: spreads the network's four sub-pixel corrections per source
// pixel over a grid of twice the picture's size, blends the four nearest of them for this canvas
// pixel and adds the result to the bilinearly enlarged picture.
in vec2 uv;
uniform highp sampler2D tex;       // the picture, top row in texture row 0
uniform highp sampler2D residual;  // the last layer: channels = upper left, upper right, lower left, lower right
uniform float gain;
out vec4 color;

// The correction at sub-pixel p of the doubled grid; positions outside it take the nearest edge.
float prediction(ivec2 p, ivec2 last) {
    ivec2 c = clamp(p, ivec2(0), last);
    vec4 corrections = texelFetch(residual, c / 2, 0);
    return corrections[(c.y % 2) * 2 + c.x % 2];
}

void main() {
    // The canvas draws from its lower left corner, the picture's texture from its top row.
    vec2 st = vec2(uv.x, 1.0 - uv.y);
    // The picture's size as shown, which is the corrections' size; the frame texture may hold
    // fewer texels (non-square pixels, or a stream whose picture changed size).
    vec2 size = vec2(textureSize(residual, 0));
    // Sub-pixel coordinates: sub-pixel (i, j) has its centre at q = (i, j).
    vec2 q = st * size * 2.0 - 0.5;
    ivec2 p = ivec2(floor(q));
    vec2 f = fract(q);
    ivec2 last = ivec2(size) * 2 - 1;
    float delta = mix(mix(prediction(p, last), prediction(p + ivec2(1, 0), last), f.x),
                      mix(prediction(p + ivec2(0, 1), last), prediction(p + ivec2(1, 1), last), f.x),
                      f.y);
    vec3 rgb = texture(tex, st).rgb + gain * delta;
    color = vec4(clamp(rgb, 0.0, 1.0), 1.0);
}
