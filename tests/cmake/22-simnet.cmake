# A short run of the simulated network: 50 nodes, nodes leaving and joining, two installations
# going away and coming back; it fails unless every message was drained exactly once.
if(TARGET tallowmark-simnet)
  add_test(NAME core.simnet.exactlyOnceUnderChurn
    COMMAND tallowmark-simnet --nodes 50 --duration 15 --churn 0.3 --away 2 --away-seconds 5 --idle 3
      --grace 15 --poll-ms 1000 --anchor-nodes 0 --check --deadline 80)
  set_tests_properties(core.simnet.exactlyOnceUnderChurn PROPERTIES TIMEOUT 90 PROCESSORS 2)
endif()
