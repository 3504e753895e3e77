-- Vertex shader of the bumped environment reflection passes.
require("BumpVS")

-- Bump coordinates (the set Variable.BumpTexCoordIndex names), the tangent frame
-- and the eye vector; with bIsFrensel not 0 the diffuse alpha carries a Fresnel
-- term (1 - n.e)^2 scaled into 0.15 .. 1, else one half.
function EnvironmentBumpVS(bIsFrensel)
    local bump = Variable.BumpTexCoordIndex
    local count = TexCoordSetCount(bump)
    local text = '<VertexShader Name="EnvironmentBumpVS">\n' .. VSDeclaration(count) .. '<Code><![CDATA[\nvs_2_0\n' .. VSDefs() ..
                     VSInputs(count) .. VSFrame() ..
                     string.format("mov oT0.xy, %s\n", VSTexCoord(bump)) .. [[
mov oT1.xyz, r2
mov oT2.xyz, r3
mov oT3.xyz, r1
mov oT4.xyz, r4
mov oD0.xyz, c91.x
]]
    if bIsFrensel ~= 0 then
        text = text .. [[
mul r6.xyz, r4, r5.y
dp3 r6.x, r6, r1
max r6.x, r6.x, c90.w
add r6.x, c91.x, -r6.x
mul r6.x, r6.x, r6.x
mov r7, c91
mad oD0.w, r6.x, r7.y, r7.z
]]
    else
        text = text .. "mov oD0.w, c91.w\n"
    end
    return text .. ']]></Code>\n</VertexShader>\n'
end
