
// Projected shadows: the displaced position in view space through the projection
// texture matrix (c26-c29), divided by w; the two texture sets rearranged around it.
dp4 r9.x, r8, c21
dp4 r9.y, r8, c22
dp4 r9.z, r8, c23
dp4 r9.w, r8, c24
dp4 r10.x, r9, c26
dp4 r10.y, r9, c27
dp4 r10.z, r9, c28
dp4 r10.w, r9, c29
rcp r10.w, r10.w
mul oT1.xy, r10.xy, r10.w
mov oT0.xy, v3.xy
mov oT2.xy, v3.xy
mov oT3.xy, v2.xy
