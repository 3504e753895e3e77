-- Vertex shaders and declarations for the bump-mapped descriptions.
-- Scene meshes carry position, normal and one to three texture-coordinate sets,
-- but no tangents: the shaders build a tangent frame from the normal.

-- A texture-coordinate set index as the shaders may use it (0 to 3).
function TexCoordSet(Index)
    local i = tonumber(Index) or 0
    if i ~= i then
        i = 0
    end
    return math.max(0, math.min(3, math.floor(i)))
end

-- How many texture-coordinate sets the declaration must read for these indices.
function TexCoordSetCount(...)
    local count = 1
    for _, index in ipairs({...}) do
        if (tonumber(index) or -1) >= 0 then
            count = math.max(count, TexCoordSet(index) + 1)
        end
    end
    return count
end

function VSRegister(Type, Number, Semantics)
    return string.format('<Register Number="%d" Type="%s" Semantics="%s"/>\n', Number, Type, Semantics)
end

-- Position, normal and the texture-coordinate sets, in the order of the mesh data.
function VSDeclaration(TexCoordCount)
    local text = '<Declaration><Stream>\n' .. VSRegister("Float3", 0, "Position") .. VSRegister("Float3", 1, "Normal")
    for i = 0, TexCoordCount - 1 do
        text = text .. VSRegister("Float2", 2 + i, "TexCoord")
    end
    return text .. '</Stream></Declaration>\n'
end

-- The dcl lines matching VSDeclaration.
function VSInputs(TexCoordCount)
    local text = "dcl_position v0\ndcl_normal v1\n"
    for i = 0, TexCoordCount - 1 do
        text = text .. string.format("dcl_texcoord%d v%d\n", i, 2 + i)
    end
    return text
end

-- The input register of a texture-coordinate set.
function VSTexCoord(Index)
    return string.format("v%d", 2 + TexCoordSet(Index))
end

-- The constants every generated vertex shader reads.
function VSConstants()
    return '<VertexShaderConstant Register="0" Type="Matrix" Value="Variable:WorldViewProjectionMatrix"/>\n' ..
               '<VertexShaderConstant Register="4" Type="Matrix" Value="Variable:WorldMatrix"/>\n' ..
               '<VertexShaderConstant Register="8" Type="Float4" Value="Variable:EyePosition"/>\n' ..
               '<VertexShaderConstant Register="9" Type="Float4" Value="Variable:LightPosition"/>\n' ..
               '<VertexShaderConstant Register="10" Type="Float4" Value="Variable:FogLinearParameters"/>\n'
end

-- The numbers the generated vertex shaders use; print right after the version line.
function VSDefs()
    return "def c90, 0.267261, 0.534522, 0.801784, 0\ndef c91, 1, 0.85, 0.15, 0.5\n"
end

-- Position, world position (r0), world normal (r1), tangent (r2), binormal (r3),
-- eye vector (r4, world) and the linear fog factor. The tangent is the normal
-- crossed with a fixed skew axis, which is never parallel to a scene normal in
-- practice and keeps neighbouring faces in one frame.
function VSFrame()
    return [[
m4x4 oPos, v0, c0
m4x3 r0.xyz, v0, c4
mov r0.w, c90.w
m3x3 r1.xyz, v1, c4
nrm r5.xyz, r1
mov r1.xyz, r5
mul r2.xyz, r1.zxyw, c90.yzxw
mad r2.xyz, r1.yzxw, c90.zxyw, -r2
nrm r5.xyz, r2
mov r2.xyz, r5
mul r3.xyz, r1.zxyw, r2.yzxw
mad r3.xyz, r1.yzxw, r2.zxyw, -r3
add r4.xyz, c8, -r0
dp3 r5.x, r4, r4
rsq r5.y, r5.x
mul r5.z, r5.x, r5.y
mov r7, c10
mul r5.w, r7.x, r7.y
mad oFog.x, -r5.z, c10.x, r5.w
]]
end

-- Per-light bump mapping: diffuse, bump and (with LightTexCoordIndex >= 0) light-map
-- coordinates, the tangent frame and the vectors to the light and the eye.
function BumpVS(DiffuseTexCoordIndex, BumpTexCoordIndex, LightTexCoordIndex)
    local count = TexCoordSetCount(DiffuseTexCoordIndex, BumpTexCoordIndex, LightTexCoordIndex)
    local light = VSTexCoord(DiffuseTexCoordIndex)
    if (tonumber(LightTexCoordIndex) or -1) >= 0 then
        light = VSTexCoord(LightTexCoordIndex)
    end
    return '<VertexShader Name="BumpVS">\n' .. VSDeclaration(count) .. '<Code><![CDATA[\nvs_2_0\n' .. VSDefs() ..
               VSInputs(count) .. VSFrame() ..
               string.format("mov oT0.xy, %s\nmov oT1.xy, %s\nmov oT2.xy, %s\n", VSTexCoord(DiffuseTexCoordIndex),
                   VSTexCoord(BumpTexCoordIndex), light) .. [[
mov oT3.xyz, r2
mov oT4.xyz, r3
mov oT5.xyz, r1
add oT6.xyz, c9, -r0
mov oT7.xyz, r4
]] .. ']]></Code>\n</VertexShader>\n'
end
