// The plain water surface: bump-distorted planar reflection over a tinted body of
// water, with the optional refraction and depth images of the richer sea effect and a
// single bump layer in place of two, and the same specular image and light-source
// highlight. Register layout, and the ripples' shift of the reflection (a fixed distance
// on the water, never up the screen), as in VerdalmontWater.fx.
float4x4 matWorldViewProjection : MatrixWorldViewProjection;
float4x4 matWorld : MatrixWorld;
float4 eyePosition : EyePosition;
float4 bumpOffset1 : BumpTexCoordDispl1;
float4 bumpOffset2 : BumpTexCoordDispl2;
float4 bumpOffset3 : BumpTexCoordDispl3;
float bumpTile : BumpTexCoordTile = 5;
float4 projectionScale : ProjectionScale = {0.5, 0.5, 1, 1};
float4 projectionShift : ProjectionShift;
float fogDensity2 : FogDensity2;
float4 fogColor : FogColor;

float reflectIntensity : ReflectIntensityPixel = 1;
float4 reflectShade : ReflectShadeColor = {1, 1, 1, 1};
float fresnelPow : FresnelPow = 3;
float4 refractShade : RefractShadeColor = {0.1, 0.6, 0.65, 1};

texture textureDiffuse : TextureDiffuse;
texture textureBump : TextureBump;
textureCUBE textureEnvironment : TextureEnvironment;
texture textureReflection : TextureReflection;

#ifdef USE_REFRACTION_TEXTURE
texture textureRefraction : TextureRefraction;
texture textureDepth : TextureDepth;
float refractIntensity : RefractIntensityPixel = 0.05;
float4 refractFog : RefractFogColor = {0.02, 0.2, 0.4, 1};
float refractAttenuation : RefractAttenuation = 1;
#endif

#ifdef USE_SPECULAR_PLANAR_TEXTURE
texture textureSpecular : TextureSpecular;
#endif

#ifdef USE_SPECULAR_LIGHTSOURCE
// The sun's highlight: the light mirrored by the rippled surface towards the eye.
float4 lightPosition : LightPosition;
float4 lightColor : LightColor;
float specularPower : SpecularPower = 40;
float specularLevel : SpecularLevel = 2;
#endif

// The ripples' normals are read from the full-size frame only: averaged down a mip
// chain they flatten, and the sea turns into a still mirror.
sampler samplerBump = sampler_state
{
    Texture = <textureBump>;
    AddressU = Wrap;
    AddressV = Wrap;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = None;
};

sampler samplerReflection = sampler_state
{
    Texture = <textureReflection>;
    AddressU = Clamp;
    AddressV = Clamp;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = None;
};

#ifdef USE_SPECULAR_PLANAR_TEXTURE
// The sun mirrored in the water, drawn by the reflection's camera: sampled where the
// reflection is.
sampler samplerSpecular = sampler_state
{
    Texture = <textureSpecular>;
    AddressU = Clamp;
    AddressV = Clamp;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = None;
};
#endif

#ifdef USE_REFRACTION_TEXTURE
sampler samplerRefraction = sampler_state
{
    Texture = <textureRefraction>;
    AddressU = Clamp;
    AddressV = Clamp;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = None;
};

// Half floats are not filtered everywhere: point sampling keeps the depth exact.
sampler samplerDepth = sampler_state
{
    Texture = <textureDepth>;
    AddressU = Clamp;
    AddressV = Clamp;
    MinFilter = Point;
    MagFilter = Point;
    MipFilter = None;
};
#endif

technique Water
{
    pass Surface
    {
        AlphaBlendEnable = False;
        AlphaTestEnable = False;
        ZWriteEnable = True;
        ZEnable = True;
        CullMode = None;
        FogEnable = False;
        Lighting = False;

        VertexShaderConstant4[0] = <matWorldViewProjection>;
        VertexShaderConstant4[4] = <matWorld>;
        VertexShaderConstant1[8] = <eyePosition>;
        VertexShaderConstant1[9] = <bumpOffset1>;
        VertexShaderConstant1[10] = <bumpOffset2>;
        VertexShaderConstant1[11] = <bumpOffset3>;
        VertexShaderConstant1[12] = <bumpTile>;
        VertexShaderConstant1[13] = <projectionScale>;
        VertexShaderConstant1[14] = <projectionShift>;
        VertexShaderConstant1[15] = <fogDensity2>;
#ifdef USE_SPECULAR_LIGHTSOURCE
        VertexShaderConstant1[16] = <lightPosition>;
#endif

        PixelShaderConstant1[0] = <reflectIntensity>;
        PixelShaderConstant1[1] = <reflectShade>;
        PixelShaderConstant1[2] = <fresnelPow>;
        PixelShaderConstant1[3] = <fogColor>;
        PixelShaderConstant1[4] = <refractShade>;
#ifdef USE_REFRACTION_TEXTURE
        PixelShaderConstant1[5] = <refractIntensity>;
        PixelShaderConstant1[6] = <refractFog>;
        PixelShaderConstant1[7] = <refractAttenuation>;
#endif
#ifdef USE_SPECULAR_LIGHTSOURCE
        PixelShaderConstant1[8] = <lightColor>;
        PixelShaderConstant1[9] = <specularPower>;
        PixelShaderConstant1[10] = <specularLevel>;
#endif

        // The reflection, refraction and depth images sit on samplers that no scene
        // material uses, so their clamped states stay on the device from frame to frame.
        Sampler[0] = (samplerBump);
        Sampler[5] = (samplerReflection);
#ifdef USE_REFRACTION_TEXTURE
        Sampler[6] = (samplerRefraction);
        Sampler[7] = (samplerDepth);
#endif
#ifdef USE_SPECULAR_PLANAR_TEXTURE
        Sampler[4] = (samplerSpecular);
#endif

        VertexShader = asm
        {
            vs_2_0
            def c30, 0.5, 1, 0, -1.442695
            def c31, 0.37, 0.61, 0.83, 0
            def c29, 1, -1, 0, 0
            dcl_position v0
            dcl_normal v1
            dcl_texcoord0 v2
            mov r0.xyz, v0
            mov r0.w, c30.y
            m4x4 r1, r0, c0
            mov oPos, r1
            m4x4 r2, r0, c4
            mul r3.xy, v2, c12.x
            add oT0.xy, r3, c9
            mul r4.xy, r3, c31.y
            add r4.xy, r4, c10
            mul r5.xy, r3, c31.z
            add r5.xy, r5, c11
            mov oT1.xy, r4
            mul r6.xy, c14, c29
            mul r6.xy, r6, c13
            mul r6.xy, r6, r1.w
            mad r6.xy, r1.w, c30.x, r6
            mul r7.x, r1.x, c13.x
            mul r7.y, r1.y, -c13.y
            add oT2.xy, r7, r6
            mov oT2.z, c30.z
            mov oT2.w, r1.w
            mul r10.y, r1.y, c13.y
            mul r11.y, c14.y, c13.y
            mul r11.y, r11.y, r1.w
            mad r11.y, r1.w, c30.x, r11.y
            add oT5.y, r10.y, r11.y
            add oT5.x, r7.x, r6.x
            mov oT5.z, c30.z
            mov oT5.w, r1.w
            add r8.xyz, c8, -r2
            mov oT3.xyz, r8
            dp3 r9.x, r8, r8
            mul r9.x, r9.x, c15.x
            mul r9.x, r9.x, c30.w
            exp r9.x, r9.x
            mov oT4, r9.x
#ifdef USE_SPECULAR_LIGHTSOURCE
            add oT6.xyz, c16, -r2
#endif
        };

        PixelShader = asm
        {
            ps_2_0
            def c20, 1, 0, 0.1, 0.5
            def c21, 60, 0, 0, 0
            dcl t0.xy
            dcl t1.xy
            dcl t2
            dcl t3.xyz
            dcl t4.x
            dcl t5
#ifdef USE_SPECULAR_LIGHTSOURCE
            dcl t6.xyz
#endif
            dcl_2d s0
            dcl_2d s5
#ifdef USE_REFRACTION_TEXTURE
            dcl_2d s6
            dcl_2d s7
#endif
#ifdef USE_SPECULAR_PLANAR_TEXTURE
            dcl_2d s4
#endif
            texld r0, t0, s0
            texld r1, t1, s0
            add r0.xyz, r0, r1
            add r0.xyz, r0, -c20.x
            rcp r2.w, t2.w
            mul r2.xy, t2, r2.w
            mov r2.zw, c20.y
            rcp r3.w, t5.w
            mul r3.xy, t5, r3.w
            mul r1.xy, r0, c21.x
            mul r1.xy, r1, r3.w
            min r1.y, r1.y, c20.y
            add r3.xy, r3, r1
            mov r3.zw, c20.y
            texld r4, r3, s5
            mul r4, r4, c1
            nrm r5.xyz, t3
            mul r6.xy, r0, c20.z
            mov r6.z, c20.x
            nrm r7.xyz, r6
            dp3_sat r8.x, r5, r7
            add r8.x, c20.x, -r8.x
            pow r8.x, r8.x, c2.x
            mul_sat r8.x, r8.x, c0.x
#ifdef USE_REFRACTION_TEXTURE
            mul r9.xy, r0, c5.x
            add r9.xy, r9, r2
            mov r9.zw, c20.y
            texld r10, r9, s6
            texld r11, r2, s7
            mul_sat r11.x, r11.x, c7.x
            mul r10, r10, c4
            lrp r9, r11.x, c6, r10
#else
            mov r9, c4
#endif
            lrp r10, r8.x, r4, r9
#ifdef USE_SPECULAR_PLANAR_TEXTURE
            texld r1, r3, s4
            add r10.xyz, r10, r1
#endif
#ifdef USE_SPECULAR_LIGHTSOURCE
            nrm r2.xyz, t6
            dp3 r3.x, r7, r2
            add r3.x, r3.x, r3.x
            mad r3.xyz, r7, r3.x, -r2
            dp3_sat r3.x, r3, r5
            pow r3.x, r3.x, c9.x
            mul r3.x, r3.x, c10.x
            mad r10.xyz, c8, r3.x, r10
#endif
            lrp r11, t4.x, r10, c3
            mov r11.w, c20.x
            mov oC0, r11
        };
    }
}
