
// Lit by the same waves: c19.y - (c19.x, c19.z, c19.x) * (s . c18), times the ambient.
dp4 r9.x, r5, c18
mad r10.xyz, -c19.xzx, r9.x, c19.y
mul oD0.xyz, r10.xyz, c26.xyz
mov oT0.xy, v2.xy
mov oT1.xy, v3.xy
