// Exponential fog: 1 / 2^(r d).
mul r11.x, r11.w, c20.w
exp r11.y, -r11.x
mov oFog, r11.y
