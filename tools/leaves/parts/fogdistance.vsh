
// The distance to the camera, from the undisplaced position in view space.
dp4 r11.x, v0, c21
dp4 r11.y, v0, c22
dp4 r11.z, v0, c23
dp3 r11.w, r11.xyz, r11.xyz
rsq r11.w, r11.w
rcp r11.w, r11.w
