#version 450
layout(location = 0) in vec2 vUv;
layout(location = 0) out vec4 color;
layout(binding = 0) uniform sampler2D hdr;
layout(std140, binding = 1) uniform Exposure { float exposure; float gamma; };
void main() {
  vec3 c = texture(hdr, vUv).rgb * exposure;
  c = c / (c + vec3(1.0));
  color = vec4(pow(c, vec3(1.0 / gamma)), 1.0);
}
