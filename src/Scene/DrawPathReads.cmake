# Fails when a file of the draw path asks for what is published as "current": from the
# render queue down to a material's shader values everything comes from the draw's
# DrawContext, and the drawing outside the queue (grass, the pond, the foam) from the
# view it is handed. PublishedView.cpp is where the published values are read and
# restored; the entry points without a view go through PublishedSceneView there.
# Usage: cmake -DSOURCE_DIR=<src> -P DrawPathReads.cmake
# The folders that draw are read whole, so that a file added to one is covered too.
set(draw_folders Leaves Vegetation Water)
set(draw_path
    Scene/RenderQueue.cpp
    Scene/DrawContext.cpp
    Scene/Mesh.cpp
    Scene/Material.cpp
    Scene/MaterialEffect.cpp
    Scene/MaterialBinding.cpp
    Scene/TexMap.cpp
    Scene/ViewCulling.cpp)
foreach(folder ${draw_folders})
    file(GLOB sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.cpp)
    if(NOT sources)
        message(FATAL_ERROR "no sources found in ${SOURCE_DIR}/${folder}: the check would see nothing")
    endif()
    list(APPEND draw_path ${sources})
endforeach()
# The published camera, frustum, lights, rendered object and map cameras, the state
# cache's transforms and light slots, and the draws that would build their context from
# them: a material applied or a mesh drawn without a context, an object's mesh drawn
# without a view, an object's visibility tested against the published frustum. Nor does
# the draw path publish a view: the scene does that once a frame.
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
    "DrawGeometry\\("
    "PublishCurrentCamera\\("
    "ApplySceneView\\("
    "PublishedView [a-z]"
    "[Cc]amera(->|\\.)Apply\\("
    "Apply\\((device|m_pDevice), *[A-Za-z0-9_]+\\)"
    "Render\\((device|m_pDevice), *(nullptr|0)\\)")
list(JOIN published_reads "|" pattern)
set(found)
foreach(name ${draw_path})
    file(STRINGS ${SOURCE_DIR}/${name} lines REGEX "${pattern}")
    foreach(line ${lines})
        # The maps' own accessors are defined beside the drawing that must not call them.
        if(line MATCHES "^Camera\\* [A-Za-z]+Map::GetCamera\\(\\)$")
            continue()
        endif()
        string(STRIP "${line}" line)
        string(APPEND found "\n  ${name}: ${line}")
    endforeach()
endforeach()
if(found)
    message(FATAL_ERROR "The draw path reads published state; take it from the view or the DrawContext:${found}")
endif()
message(STATUS "no published state read on the draw path")
