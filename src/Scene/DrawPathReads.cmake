# Fails when a file of the draw path asks for what is published as "current": from the
# render queue down to a material's shader values everything comes from the draw's
# DrawContext. PublishedView.cpp is where the published values are read and restored.
# Usage: cmake -DSOURCE_DIR=<src/Scene> -P DrawPathReads.cmake
set(draw_path
    RenderQueue.cpp
    DrawContext.cpp
    Mesh.cpp
    Material.cpp
    MaterialEffect.cpp
    MaterialBinding.cpp)
# The published camera, frustum, lights, rendered object and map cameras, and the state
# cache's transforms and light slots.
set(published_reads
    "GetCurrentCamera\\("
    "GetCurrentFrustumPlanes\\("
    "GetAppliedLightList\\("
    "GetAppliedLights\\("
    "GetCurrentRenderedObject\\("
    "Map::GetCamera\\("
    "GetTransform\\(D3DTS_"
    "IsLightEnabled\\("
    "GetLight\\(")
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
    message(FATAL_ERROR "The draw path reads published state; take it from the DrawContext:${found}")
endif()
message(STATUS "no published state read on the draw path")
