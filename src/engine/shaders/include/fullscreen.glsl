// The vertex stage of a pass over the whole target: one triangle from three vertex ids, drawn
// with glDrawArrays(GL_TRIANGLES, 0, 3) and no vertex data.
#ifdef QV_VERTEX
void main() {
  vec2 uv = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
  gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);
}
#endif
