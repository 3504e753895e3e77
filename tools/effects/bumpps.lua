-- Pixel shaders of the per-light bump passes (BumpVS gives their inputs).

-- The constants BumpPS reads.
function BumpPSConstants()
    return '<PixelShaderConstant Register="0" Type="Float4" Value="Variable:LightMaterialDiffuse"/>\n' ..
               '<PixelShaderConstant Register="1" Type="Float4" Value="Variable:LightMaterialSpecular"/>\n'
end

-- Lambert lighting of the bumped normal and a Blinn highlight of exponent
-- 2^SpecularPow (SpecularPow clamped to 3 .. 10; a material without the value
-- reads 0 and gets 3), times the light map when bLight is not 0.
-- Samplers: 0 diffuse, 1 bump, 2 light map.
function BumpPS(SpecularPow, bLight)
    local power = math.max(3, math.min(10, math.floor(tonumber(SpecularPow) or 3)))
    local text = '<PixelShader>\n<Code><![CDATA[\nps_2_0\ndef c31, 2, -1, 0, 1\n' .. [[
dcl t0.xy
dcl t1.xy
dcl t2.xy
dcl t3.xyz
dcl t4.xyz
dcl t5.xyz
dcl t6.xyz
dcl t7.xyz
dcl_2d s0
dcl_2d s1
]]
    if bLight ~= 0 then
        text = text .. "dcl_2d s2\n"
    end
    text = text .. [[
texld r0, t0, s0
texld r1, t1, s1
mad r1.xyz, r1, c31.x, c31.y
mul r2.xyz, r1.x, t3
mad r2.xyz, r1.y, t4, r2
mad r2.xyz, r1.z, t5, r2
nrm r3.xyz, r2
nrm r4.xyz, t6
dp3_sat r5.x, r3, r4
nrm r6.xyz, t7
add r7.xyz, r4, r6
nrm r8.xyz, r7
dp3_sat r5.y, r3, r8
]]
    for i = 1, power do
        text = text .. "mul r5.y, r5.y, r5.y\n"
    end
    text = text .. [[
mul r9.xyz, r0, c0
mul r9.xyz, r9, r5.x
mad r9.xyz, c1, r5.y, r9
]]
    if bLight ~= 0 then
        text = text .. "texld r10, t2, s2\nmul r9.xyz, r9, r10\n"
    end
    return text .. "mov r9.w, r0.w\nmov oC0, r9\n]]></Code>\n</PixelShader>\n"
end
