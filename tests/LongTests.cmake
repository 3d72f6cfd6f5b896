# Read by ctest after the suites (see tests/CMakeLists.txt). Suites that take much longer than
# the rest, with their rough seconds as COST: ctest starts the costliest first (until it has
# timings of its own from an earlier run), so they overlap every other suite instead of running
# alone at the end. A name that is not listed is ignored.
set_tests_properties(MotionLaneStress PROPERTIES COST 60)
# The windowed program loads the face model before its window shows; each of the four tests
# launches it once or twice.
set_tests_properties(WindowedProgramTest PROPERTIES COST 120)
# The system test starts two computers, each with its helper and application; the pairing cases
# (three) watch the link for a while.
set_tests_properties(SystemRigTest PROPERTIES COST 90)
set_tests_properties(Pairings/SystemPairingTest PROPERTIES COST 270 TIMEOUT 600)
# Loads the face model and measures four photographs through the camera path.
set_tests_properties(ProvisionedCalibration PROPERTIES COST 15)
# The scenarios run alone: one to two and a half minutes each (two in each suite) of two
# applications, their helpers and two X servers held to the runtime's freshness limits (a
# sample every 333 ms, late after 500, stale after 2000; the router's permits).
set_tests_properties(SystemScenarioTest Discovery/SystemSetUpTest HeadTurn/SystemFarTurnTest
  PROPERTIES COST 300 TIMEOUT 600 RUN_SERIAL TRUE)
# Keeps every core busy three times over while it types for a minute: alone, so no other suite
# runs on a machine it loads on purpose and none starves it. One run takes about 2 min 20 s on
# two cores with the sanitized programs (six spinners); the timeout leaves four times that.
set_tests_properties(SystemUnderLoadTest PROPERTIES COST 300 TIMEOUT 600 RUN_SERIAL TRUE)
# Stops the host's application and then its X server with control on the satellite, and waits
# for control to come back by gaze: about a minute and a half of both computers, alone.
set_tests_properties(SystemStallTest PROPERTIES COST 150 TIMEOUT 600 RUN_SERIAL TRUE)
# One of its floods keeps a process busy on every core the test may run on: alone, so it neither
# starves nor is starved by another suite. A few seconds.
set_tests_properties(HostLinkListenerFlood PROPERTIES RUN_SERIAL TRUE)
