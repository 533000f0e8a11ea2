#version 450
layout(local_size_x = 16, local_size_y = 16) in;
layout(std430, binding = 0) writeonly buffer Out { vec4 pixels[]; };
float hash(vec2 p) { return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453); }
void main() {
  vec2 p = vec2(gl_GlobalInvocationID.xy);
  float n = mix(hash(floor(p)), hash(floor(p) + 1.0), smoothstep(0.0, 1.0, fract(p.x * 0.1)));
  pixels[gl_GlobalInvocationID.y * 256u + gl_GlobalInvocationID.x] = vec4(n, n * n, sqrt(n), 1.0);
}
