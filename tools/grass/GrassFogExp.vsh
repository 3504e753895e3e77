; Grass wave vertex shader, fog exponential: exp(-depth density).
; Input: position, texture coordinate (u, v, instance scale). The blade sways with a
; sum of four sines of position and time, more at its tip (v = 0) than at its root.
; Constants are set by the grass area each draw (see the register list in Grass.h).
vs_1_1
dcl_position v0
dcl_texcoord v1
def c40, 0.15915494, 0.5, 0.25, 1.4426950
; phase of the four waves: x dir.x + y dir.y + t speed, reduced to [-pi, pi)
mul r0, v0.x, c14
mad r0, v0.y, c15, r0
mad r0, c1.x, c16, r0
mad r0, r0, c40.x, c40.y
frc r1.xy, r0
mov r2.xy, r0.zw
frc r2.xy, r2
mov r1.zw, r2.xyxy
mad r1, r1, c17.w, -c17.z
; odd Taylor terms of the sine, a fix-up factor for the cut-off series
mul r2, r1, r1
mul r3, r2, r1
mul r4, r3, r2
mul r5, r4, r2
mul r6, r5, r2
mad r7, r3, c8.x, r1
mad r7, r4, c8.y, r7
mad r7, r5, c8.z, r7
mad r7, r6, c8.w, r7
mul r7, r7, c10.x
dp4 r8.x, r7, c40.z
; sway weight: (1 - v) x scale
add r8.y, c0.z, -v1.y
mul r8.y, r8.y, v1.z
mul r8.z, r8.x, r8.y
mov r9, v0
mad r9.x, c11.x, r8.z, r9.x
mad r9.y, c12.x, r8.z, r9.y
mad r9.z, c13.x, r8.z, r9.z
mov r9.w, c0.z
dp4 oPos.x, r9, c4
dp4 oPos.y, r9, c5
dp4 oPos.z, r9, c6
dp4 oPos.w, r9, c7
; light map of the surface under the blade: u from the grid's left, v from its top
add r10.x, c21.x, -r9.x
mad r10.x, -r10.x, c20.x, c0.z
add r10.y, c21.y, -r9.y
mul r10.y, r10.y, c20.y
; colour: ambient times the lighting bias, brightened where the wave bends
mad r11, r8.x, c18.x, c19.y
mul r11, r11, c38
; fade out over the last 1000 units before the draw distance
dp4 r4.x, r9, c33
dp4 r4.y, r9, c34
dp4 r4.z, r9, c35
add r4.xyz, r4.xyz, -c32.xyz
dp3 r4.w, r4.xyz, r4.xyz
rsq r4.w, r4.w
rcp r4.w, r4.w
add r4.w, c37.z, -r4.w
mul r4.w, r4.w, c37.y
max r4.w, r4.w, c0.x
min r11.w, r4.w, c0.z
mov oD0, r11
mov oT0.xy, v1.xy
mov oT1.xy, r10.xy
; fog from the view depth
dp4 r5.x, r9, c25
mul r5.x, r5.x, c22.w
mul r5.x, -r5.x, c40.w
exp r5.x, r5.x
mov oFog, r5.x
