# velunor_simmodel: the controller and its devices as the bus sees them, and a line to them in
# virtual time. Included by sim/ and, where sim/ is not built (Windows), by the unit tests.
if(NOT TARGET velunor_simmodel)
    set(dir ${CMAKE_CURRENT_LIST_DIR})
    add_library(velunor_simmodel STATIC
        ${dir}/ControlCommand.cpp ${dir}/ControlCommand.h
        ${dir}/RequestAssembler.cpp ${dir}/RequestAssembler.h
        ${dir}/SimController.cpp ${dir}/SimController.h
        ${dir}/SimDevice.h
        ${dir}/SimLine.cpp ${dir}/SimLine.h
    )
    target_include_directories(velunor_simmodel PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(velunor_simmodel PUBLIC velunor_bus)
    set_target_properties(velunor_simmodel PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
endif()
