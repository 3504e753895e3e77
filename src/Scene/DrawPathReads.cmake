# Fails when a file of the draw path asks for what is published as "current": from the
# render queue down to a material's shader values everything comes from the draw's
# DrawContext, and the drawing outside the queue (grass, the pond, the foam) from the
# view it is handed. PublishedView.cpp is where the published values are read and
# restored; the entry points without a view go through PublishedSceneView there.
# Usage: cmake -DSOURCE_DIR=<src> -P DrawPathReads.cmake
set(draw_path
    Scene/RenderQueue.cpp
    Scene/DrawContext.cpp
    Scene/Mesh.cpp
    Scene/Material.cpp
    Scene/MaterialEffect.cpp
    Scene/MaterialBinding.cpp
    Vegetation/GrassRendering.cpp
    Water/WaterfallPond.cpp
    Water/WaterfallPondDepth.cpp
    Water/WaterfallPondFroth.cpp
    Water/FoamParticle.cpp
    Water/OceanWave.cpp)
# The published camera, frustum, lights, rendered object and map cameras, the state
# cache's transforms and light slots, and the draws that would build their context from
# them: a material applied or a mesh drawn without a context, an object's mesh drawn
# without a view.
set(published_reads
    "GetCurrentCamera\\("
    "GetCurrentFrustumPlanes\\("
    "GetAppliedLightList\\("
    "GetAppliedLights\\("
    "GetCurrentRenderedObject\\("
    "Map::GetCamera\\("
    "GetTransform\\(D3DTS_"
    "IsLightEnabled\\("
    "GetLight\\("
    "Apply\\((device|m_pDevice), *[A-Za-z0-9_]+\\)"
    "Render\\((device|m_pDevice), *(nullptr|0)\\)")
list(JOIN published_reads "|" pattern)
set(found)
foreach(name ${draw_path})
    file(STRINGS ${SOURCE_DIR}/${name} lines REGEX "${pattern}")
    foreach(line ${lines})
        string(STRIP "${line}" line)
        string(APPEND found "\n  ${name}: ${line}")
    endforeach()
endforeach()
if(found)
    message(FATAL_ERROR "The draw path reads published state; take it from the view or the DrawContext:${found}")
endif()
message(STATUS "no published state read on the draw path")
