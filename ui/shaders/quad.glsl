#version 300 es
// placeholder until the upscaler lands
