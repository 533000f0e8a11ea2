#version 450
layout(local_size_x = 64) in;
struct Particle { vec4 position; vec4 velocity; };
layout(std430, binding = 0) buffer Particles { Particle particles[]; };
layout(std140, binding = 1) uniform Step { float dt; vec3 gravity; };
void main() {
  uint i = gl_GlobalInvocationID.x;
  Particle p = particles[i];
  p.velocity.xyz += gravity * dt;
  p.position.xyz += p.velocity.xyz * dt;
  if (p.position.y < 0.0) { p.position.y = -p.position.y; p.velocity.y = -p.velocity.y * 0.5; }
  particles[i] = p;
}
