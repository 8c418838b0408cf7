# The simulator's request handling: raw bytes as PDUs into the controller, and
# as a line stream through libmodbus's framing into the frame handler.
zarvo_add_fuzzer(fuzz_sim_request SOURCES fuzz_sim_request.cpp LIBRARIES zarvo_sim)
