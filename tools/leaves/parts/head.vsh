vs_1_1
// Palm leaves in the wind: four sine waves over the vertex position and the time move
// each vertex, less towards the stem (texture v = 1), and light it.
// c0 (0, 0.5, 1, 2)  c1.x time  c4-c7 world-view-projection  c8 sine series
// c10.x phase stretch  c11-c13 wave distortion  c14-c16 wave directions and speed
// c17 (4, pi/2, pi, 2pi)  c18-c19 lighting  c20 fog  c21-c24 world-view
// c25.x wave frequency  c26 ambient colour or projection texture matrix
dcl_position v0
dcl_normal v1
dcl_texcoord0 v2
dcl_texcoord1 v3

// Four wave phases at once.
mul r0.xy, v0.xy, c25.x
mul r1, c14, r0.x
mad r1, c15, r0.y, r1
mad r1, c16, c1.x, r1
// Into one period about zero.
frc r2.xy, r1
frc r3.xy, r1.zwzw
mov r2.zw, r3.xyxy
mad r2, r2, c10.x, -c0.y
mul r2, r2, c17.w
// The sine series: s = a + k1 a^3 + k2 a^5 + k3 a^7 + k4 a^9.
mul r3, r2, r2
mul r4, r3, r2
mad r5, r4, c8.x, r2
mul r4, r4, r3
mad r5, r4, c8.y, r5
mul r4, r4, r3
mad r5, r4, c8.z, r5
mul r4, r4, r3
mad r5, r4, c8.w, r5
// Displacement, fading out towards the stem as (1 - v)^2.
dp4 r6.x, r5, c11
dp4 r6.y, r5, c12
dp4 r6.z, r5, c13
add r7.x, c0.z, -v2.y
mul r7.x, r7.x, r7.x
mul r6.xyz, r6.xyz, r7.x
add r8.xyz, v0.xyz, r6.xyz
mov r8.w, c0.z
dp4 oPos.x, r8, c4
dp4 oPos.y, r8, c5
dp4 oPos.z, r8, c6
dp4 oPos.w, r8, c7
