
// Unlit: the ambient colour alone.
mov oD0, c26
mov oT0.xy, v2.xy
mov oT1.xy, v3.xy
