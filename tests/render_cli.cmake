# The renderer as a user meets it on the command line.
# Bad arguments give a one-line error naming the argument and exit status 2.
foreach(args "--set;nope=1" "--program;100" "--rate;abc" "--velocity;2" "--frobnicate" "--seconds" "--notes;60,200"
        "--midi;/nonexistent.mid" "--scl;/nonexistent.scl" "--kbm;/nonexistent.kbm" "--scl;${DATA}/zero-ratio.scl"
        "--kbm;${DATA}/19-edo.scl" "--set;dFb=0.95" "--set;fA=0.0009" "--out;x.wav;--program;all")
    execute_process(COMMAND ${RENDER} ${args} --no-wait RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
    list(GET args 0 first)
    if(NOT rc EQUAL 2)
        message(FATAL_ERROR "'${args}' exited with ${rc}, expected 2")
    endif()
    if(NOT err MATCHES "^nuvolarium-render: ${first}[^\n]*\n$")
        message(FATAL_ERROR "'${args}' error is not one line naming the argument: '${err}'")
    endif()
endforeach()
execute_process(COMMAND ${RENDER} --set dFb=0.95 ERROR_VARIABLE err)
if(NOT err STREQUAL "nuvolarium-render: --set dFb=...: 0.95 is outside 0..0.9\n")
    message(FATAL_ERROR "the range error does not name the parameter and its range: '${err}'")
endif()

execute_process(COMMAND ${RENDER} --scl ${DATA}/zero-ratio.scl --no-wait ERROR_VARIABLE err)
if(NOT err STREQUAL "nuvolarium-render: --scl: Scale file, line 4: the ratio \"0/1\" is not above zero\n")
    message(FATAL_ERROR "a bad scale's error does not name its line: '${err}'")
endif()
execute_process(COMMAND ${RENDER} --scl ${DATA}/19-edo.scl --kbm ${DATA}/white-keys.kbm --notes 60,62,61 --seconds 0.2
    --no-wait --json RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "\"nonfinite_samples\": 0")
    message(FATAL_ERROR "a render with a scale and a mapping failed (${rc}): ${err}${out}")
endif()

# Help and version, on standard output, exit 0; the help names every option.
foreach(flag --help -h)
    execute_process(COMMAND ${RENDER} ${flag} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
        message(FATAL_ERROR "${flag} exited with ${rc}: ${err}")
    endif()
    foreach(option --notes --midi --mpe --demo --velocity --hold --program --scl --kbm --set --seconds --rate --block --no-wait
            --out --out-dir --json --help --version lufs true_peak_dbtp)
        if(NOT out MATCHES "${option}")
            message(FATAL_ERROR "${flag} does not mention ${option}:\n${out}")
        endif()
    endforeach()
endforeach()
execute_process(COMMAND ${RENDER} --version RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^nuvolarium-render [0-9]+\\.[0-9]+\\.[0-9]+\n$")
    message(FATAL_ERROR "--version exited with ${rc}: '${out}'")
endif()

# Every row's minimum, maximum and default, written as the parameter table writes them, is taken.
file(STRINGS ${PARAMS_H} rows REGEX "^ *{ \"[A-Za-z]+\",")
set(mins "")
set(maxes "")
set(defaults "")
foreach(row IN LISTS rows)
    string(REGEX MATCH "^ *{ \"([A-Za-z]+)\", *\"[^\"]*\", *(true|false), *([-0-9.]+)f, *([-0-9.]+)f, *([-0-9.]+)f," matched "${row}")
    if(NOT matched)
        message(FATAL_ERROR "cannot read the parameter row: ${row}")
    endif()
    list(APPEND mins --set "${CMAKE_MATCH_1}=${CMAKE_MATCH_3}")
    list(APPEND maxes --set "${CMAKE_MATCH_1}=${CMAKE_MATCH_4}")
    list(APPEND defaults --set "${CMAKE_MATCH_1}=${CMAKE_MATCH_5}")
endforeach()
list(LENGTH rows count)
if(count LESS 50)
    message(FATAL_ERROR "only ${count} parameter rows found in ${PARAMS_H}")
endif()
foreach(which mins maxes defaults)
    execute_process(COMMAND ${RENDER} ${${which}} --notes 60 --seconds 0.05 --no-wait --json
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT out MATCHES "\"nonfinite_samples\": 0")
        message(FATAL_ERROR "every parameter at its ${which} failed (${rc}): ${err}${out}")
    endif()
endforeach()

# A render reports its levels and loudness.
execute_process(COMMAND ${RENDER} --notes 60 --seconds 0.5 --json RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "\"nonfinite_samples\": 0" OR NOT out MATCHES "\"lufs\": -[0-9]"
   OR NOT out MATCHES "\"true_peak_dbtp\": -[0-9]")
    message(FATAL_ERROR "a short render failed (${rc}): ${out}")
endif()

# A two-track file plays to its last event on the tempo map of the first track (3 s, not 2), plus the tail.
execute_process(COMMAND ${RENDER} --midi ${DATA}/two-tracks-pedal.mid --no-wait --json RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "\"seconds\": 11\\.0+," OR NOT out MATCHES "\"max_active_voices\": [1-9]")
    message(FATAL_ERROR "the two-track file did not play as written (${rc}): ${err}${out}")
endif()
# An MPE file: two notes on two member channels, one bent; both sound, nothing breaks.
execute_process(COMMAND ${RENDER} --midi ${DATA}/mpe-two-notes-bend.mid --mpe --no-wait --json
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "\"max_active_voices\": 2," OR NOT out MATCHES "\"nonfinite_samples\": 0")
    message(FATAL_ERROR "the MPE file did not play (${rc}): ${err}${out}")
endif()
execute_process(COMMAND ${RENDER} --midi ${DATA}/truncated.mid --no-wait RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "^nuvolarium-render: --midi: [^\n]*truncated\\.mid: byte [0-9]+: truncated[^\n]*\n$")
    message(FATAL_ERROR "a truncated file did not name itself and the byte (${rc}): '${err}'")
endif()

# Every program to a directory of its own: one file and one JSON object each, safe names.
set(dir ${WORK}/render-all)
file(REMOVE_RECURSE ${dir})
execute_process(COMMAND ${RENDER} --program all --notes 60 --seconds 0.02 --no-wait --json --out-dir ${dir}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCHALL "\"program\": [0-9]+, \"name\": " objects "${out}")
list(LENGTH objects rendered)
file(GLOB written RELATIVE ${dir} ${dir}/*)
list(LENGTH written files)
if(NOT rc EQUAL 0 OR NOT rendered EQUAL 100 OR NOT files EQUAL 100)
    message(FATAL_ERROR "--program all gave ${rendered} objects and ${files} files (${rc}): ${err}")
endif()
foreach(name IN LISTS written)
    if(NOT name MATCHES "^[0-9][0-9]-[^/\\\\:*?\"<>| ]+\\.wav$")
        message(FATAL_ERROR "unsafe or unexpected file name: '${name}'")
    endif()
endforeach()
