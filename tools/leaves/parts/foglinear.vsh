// Linear fog: (end - r) / (end - start).
add r11.x, c20.y, -r11.w
mul r11.y, r11.x, c20.z
mov oFog, r11.y
