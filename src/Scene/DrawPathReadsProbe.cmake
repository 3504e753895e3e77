# Shows that the draw-path check sees a read of published state wherever the draw path
# lies: files of each drawing folder and the drawing files elsewhere each get a probe
# read in a copy of the sources, and the check must fail on every copy and name every
# probe line. A read beside a function the check allows by name fails it too, and so
# does an allowed function that is no longer there.
# Usage: cmake -DSOURCE_DIR=<src> -DWORK_DIR=<scratch folder> -P DrawPathReadsProbe.cmake
cmake_minimum_required(VERSION 3.16)
set(check ${CMAKE_CURRENT_LIST_DIR}/DrawPathReads.cmake)
set(probed
    Leaves/Leaves.cpp
    Leaves/LeavesManager.cpp
    Vegetation/GrassRendering.cpp
    Water/ShallowWaterPasses.cpp
    Water/WaterfallPondFroth.cpp
    Scene/RenderQueue.cpp
    Scene/Mesh.cpp
    Scene/MaterialEffect.cpp
    Scene/MaterialBinding.cpp
    Scene/TexMap.cpp
    Scene/GeomObject.cpp
    Scene/Scene.cpp
    Scene/Octree.cpp
    Shore/ShoreSea.cpp
    Shore/ShoreFrame.cpp
    Graphics/BlurRender.cpp)
# (Without semicolons: they would split the list.)
set(probes
    "SceneView probe = PublishedSceneView()"
    "DrawContext probe = DrawContext::FromPublished()"
    "int probe = CResourceManager::Instance()->GetEnabledLightCount()"
    "Camera* probe = GetCurrentCamera()"
    "const D3DXPLANE* probe = GetCurrentFrustumPlanes()"
    "LightList* probe = GetAppliedLightList()"
    "PublishCurrentCamera(view.camera, view.frustum)"
    "Camera* projector = ProjectionMap::GetCamera()")
file(REMOVE_RECURSE ${WORK_DIR})
file(GLOB folders LIST_DIRECTORIES true ${SOURCE_DIR}/*)
foreach(folder ${folders})
    if(IS_DIRECTORY ${folder})
        get_filename_component(leaf ${folder} NAME)
        file(GLOB sources ${folder}/*.cpp)
        if(sources)
            file(COPY ${sources} DESTINATION ${WORK_DIR}/${leaf})
        endif()
    endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK_DIR} -P ${check} RESULT_VARIABLE clean
                OUTPUT_QUIET ERROR_QUIET)
if(NOT clean EQUAL 0)
    message(FATAL_ERROR "the check fails on the sources as they are")
endif()
set(missed)
# Runs the check on the copy with `text` in place of the file's own and expects each
# of `expected` (a list) among the lines it reports.
function(expect_caught name text expected)
    file(WRITE ${WORK_DIR}/${name} "${text}")
    execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK_DIR} -P ${check} RESULT_VARIABLE result
                    OUTPUT_VARIABLE output ERROR_VARIABLE output)
    file(READ ${SOURCE_DIR}/${name} original)
    file(WRITE ${WORK_DIR}/${name} "${original}")
    # The report wraps long lines: compare without the breaks and indents.
    string(REGEX REPLACE "[ \n]+" " " output "${output}")
    foreach(line ${expected})
        string(FIND "${output}" "${line}" at)
        if(result EQUAL 0 OR at EQUAL -1)
            set(missed "${missed}\n  ${line}" PARENT_SCOPE)
        endif()
    endforeach()
endfunction()
# Every probe is a line of its own, so that the check must name each one.
foreach(name ${probed})
    if(NOT EXISTS ${SOURCE_DIR}/${name})
        string(APPEND missed "\n  ${name}: no such file to probe")
        continue()
    endif()
    file(READ ${SOURCE_DIR}/${name} original)
    set(text "#include \"Engine/Scene/PublishedView.h\"\n${original}\nvoid Probe(const SceneView& view)\n{\n")
    set(expected "${name}: includes the published accessors")
    foreach(probe ${probes})
        string(APPEND text "    ${probe}\;\n")
        list(APPEND expected "${name}: ${probe}")
    endforeach()
    string(APPEND text "}\n")
    expect_caught(${name} "${text}" "${expected}")
endforeach()
# A read in a file that holds an allowed function, outside that function.
file(READ ${SOURCE_DIR}/Scene/ObjectDebug.cpp original)
expect_caught(Scene/ObjectDebug.cpp "${original}\nvoid Probe()\n{\n    Camera* probe = GetCurrentCamera()\;\n}\n"
              "Scene/ObjectDebug.cpp: Camera* probe = GetCurrentCamera()")
# An allowed function that is gone: the list may not outlive what it excuses.
string(REPLACE "Object::DrawDebugInfo(" "Object::DrawDebugLabel(" renamed "${original}")
expect_caught(Scene/ObjectDebug.cpp "${renamed}"
              "Scene/ObjectDebug.cpp: the allowed Object::DrawDebugInfo( is not defined there")
file(REMOVE_RECURSE ${WORK_DIR})
if(missed)
    message(FATAL_ERROR "The draw-path check let these probe reads through:${missed}")
endif()
message(STATUS "every probe read on the draw path fails the check")
