// Squared exponential fog: 1 / 2^((r d)^2).
mul r11.x, r11.w, c20.w
mul r11.x, r11.x, r11.x
exp r11.y, -r11.x
mov oFog, r11.y
