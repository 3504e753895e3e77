-- Photoshop-style blend modes of a texture colour with the material's diffuse
-- colour, as ps_2_0 assembly. The caller binds "MaterialDiffuse" to c0 and may
-- use r9 to r11 only after the blend.

-- Constants of the blends; print right after the version line.
function BlendingModesPS()
    return "def c30, 0.5, 1, 2, 0\ndef c29, 0.3, 0.59, 0.11, 0\n"
end

-- Blends the colour in register DiffuseVar with c0 by MatDiffMixType:
-- 1 multiply, 2 overlay, 3 add, 4 colour, 5 screen; any other value multiplies.
function PhotoshopBlend(DiffuseVar, MatDiffMixType)
    local d = tostring(DiffuseVar)
    local mode = tonumber(MatDiffMixType) or 1
    if mode == 2 then
        return string.format([[
mul r10.xyz, %s, c0
add r10.xyz, r10, r10
add r11.xyz, c30.y, -%s
add r9.xyz, c30.y, -c0
mul r11.xyz, r11, r9
mad r11.xyz, r11, -c30.z, c30.y
add r9.xyz, %s, -c30.x
cmp %s.xyz, r9, r11, r10
]], d, d, d, d)
    elseif mode == 3 then
        return string.format("add_sat %s.xyz, %s, c0\n", d, d)
    elseif mode == 4 then
        return string.format([[
dp3 r10.x, %s, c29
dp3 r10.y, c0, c29
add r10.x, r10.x, -r10.y
add_sat %s.xyz, c0, r10.x
]], d, d)
    elseif mode == 5 then
        return string.format([[
add r10.xyz, c30.y, -%s
add r11.xyz, c30.y, -c0
mul r10.xyz, r10, r11
add %s.xyz, c30.y, -r10
]], d, d)
    end
    return string.format("mul %s.xyz, %s, c0\n", d, d)
end
