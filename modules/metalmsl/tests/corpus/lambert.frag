#version 450
layout(location = 0) in vec3 vNormal;
layout(location = 1) in vec3 vWorld;
layout(location = 0) out vec4 color;
layout(std140, binding = 1) uniform Light { vec3 direction; float ambient; vec3 albedo; };
void main() {
  float d = max(dot(normalize(vNormal), -normalize(direction)), 0.0);
  color = vec4(albedo * (ambient + d), 1.0);
}
