-- Pixel shader of the bumped environment reflection passes (inputs from
-- EnvironmentBumpVS). Samplers: 0 bump map, 1 environment cube.

-- The cube holds world direction (x, y, z) at cube direction (x, z, y).
function EnvironmentBumpPS()
    return '<PixelShader Name="EnvironmentBumpPS">\n<Code><![CDATA[\nps_2_0\ndef c31, 2, -1, 0, 1\n' .. [[
dcl v0
dcl t0.xy
dcl t1.xyz
dcl t2.xyz
dcl t3.xyz
dcl t4.xyz
dcl_2d s0
dcl_cube s1
texld r1, t0, s0
mad r1.xyz, r1, c31.x, c31.y
mul r2.xyz, r1.x, t1
mad r2.xyz, r1.y, t2, r2
mad r2.xyz, r1.z, t3, r2
nrm r3.xyz, r2
nrm r4.xyz, t4
dp3 r5.x, r3, r4
mul r6.xyz, r3, r5.x
mad r6.xyz, r6, c31.x, -r4
mov r7.x, r6.x
mov r7.y, r6.z
mov r7.z, r6.y
texld r0, r7, s1
mul r0.xyz, r0, v0
mov r0.w, v0.w
mov oC0, r0
]] .. ']]></Code>\n</PixelShader>\n'
end
