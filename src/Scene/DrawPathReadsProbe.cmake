# Shows that the draw-path check sees a read of published state wherever the draw path
# lies: one file of each drawing folder and each drawing file of the scene gets a probe
# read in a copy of the sources, and the check must fail on every copy.
# Usage: cmake -DSOURCE_DIR=<src> -DWORK_DIR=<scratch folder> -P DrawPathReadsProbe.cmake
set(check ${CMAKE_CURRENT_LIST_DIR}/DrawPathReads.cmake)
set(probed
    Leaves/Leaves.cpp
    Vegetation/GrassRendering.cpp
    Water/ShallowWaterPasses.cpp
    Scene/RenderQueue.cpp
    Scene/Mesh.cpp
    Scene/MaterialEffect.cpp
    Scene/TexMap.cpp)
# (Without semicolons: they would split the list.)
set(probes "Camera* probe = GetCurrentCamera()" "PublishCurrentCamera(view.camera, view.frustum)"
    "Camera* projector = ProjectionMap::GetCamera()")
file(REMOVE_RECURSE ${WORK_DIR})
foreach(folder Leaves Vegetation Water Scene)
    file(GLOB sources ${SOURCE_DIR}/${folder}/*.cpp)
    file(COPY ${sources} DESTINATION ${WORK_DIR}/${folder})
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK_DIR} -P ${check} RESULT_VARIABLE clean
                OUTPUT_QUIET ERROR_QUIET)
if(NOT clean EQUAL 0)
    message(FATAL_ERROR "the check fails on the sources as they are")
endif()
set(missed)
foreach(name ${probed})
    foreach(probe ${probes})
        file(READ ${SOURCE_DIR}/${name} original)
        file(WRITE ${WORK_DIR}/${name} "${original}\nvoid Probe() { ${probe}\; }\n")
        execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK_DIR} -P ${check} RESULT_VARIABLE result
                        OUTPUT_QUIET ERROR_QUIET)
        file(WRITE ${WORK_DIR}/${name} "${original}")
        if(result EQUAL 0)
            string(APPEND missed "\n  ${name}: ${probe}")
        endif()
    endforeach()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
if(missed)
    message(FATAL_ERROR "The draw-path check let these probe reads through:${missed}")
endif()
message(STATUS "every probe read on the draw path fails the check")
