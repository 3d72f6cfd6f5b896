# Read by ctest after the discovered tests (see tests/CMakeLists.txt). Tests that take much
# longer than the rest, with their rough seconds as COST: ctest starts the costliest first
# (until it has timings of its own from an earlier run), so they overlap every other test
# instead of running alone at the end. A name that is not discovered is ignored.
set_tests_properties(
  MotionLaneStress.StaysUpForAMinuteUnderCpuLoad
  PROPERTIES COST 60)
# The windowed program loads the face model before its window shows; each test launches it
# once or twice.
set_tests_properties(
  WindowedProgramTest.ShowsItsMainWindowAndEmbedsItsTrayIcon
  WindowedProgramTest.ASecondLaunchHandsItsDocumentOverAndEndsAtOnce
  WindowedProgramTest.TerminationSignalsQuitThroughTheOrderlyStopAndRemoveTheSocket
  WindowedProgramTest.WithoutAUsableRuntimeFolderItRunsAloneAndSaysSoOnce
  PROPERTIES COST 30)
# The system test starts two computers, each with its helper and application; the pairing cases
# watch the link for a while.
set_tests_properties(
  SystemRigTest.ComputersRunTheirOwnServicesAndProgramsAndLeaveNothingBehind
  "Pairings/SystemPairingTest.TheSatelliteFindsTheHostAndLinksOnlyWhenGenuinelyPaired/Genuine  # GetParam() = Genuine"
  "Pairings/SystemPairingTest.TheSatelliteFindsTheHostAndLinksOnlyWhenGenuinelyPaired/TamperedInvitation  # GetParam() = TamperedInvitation"
  "Pairings/SystemPairingTest.TheSatelliteFindsTheHostAndLinksOnlyWhenGenuinelyPaired/WrongKey  # GetParam() = WrongKey"
  PROPERTIES COST 90)
# Loads the face model and measures four photographs through the camera path.
set_tests_properties(
  ProvisionedCalibration.FrontalFacesLookAtThisComputerAndTurnedFacesAway
  PROPERTIES COST 15)
# The scenarios run alone: one to two and a half minutes each of two applications, their
# helpers and two X servers held to the runtime's freshness limits (a sample every 333 ms,
# stale after 500; the router's permits).
set_tests_properties(
  SystemScenarioTest.GazeMovesInputToTheComputerLookedAtAndBack
  SystemScenarioTest.EveryReturnPathGivesInputBack
  "Discovery/SystemSetUpTest.APersonSetsBothComputersUpInTheirWindowsAndInputFollowsTheGaze/Avahi  # GetParam() = Avahi"
  "Discovery/SystemSetUpTest.APersonSetsBothComputersUpInTheirWindowsAndInputFollowsTheGaze/ManualAddressWithoutAvahi  # GetParam() = ManualAddressWithoutAvahi"
  "HeadTurn/SystemFarTurnTest.InputFollowsAHeadTurnedFarTowardsTheOtherComputerWithinTheGatesLatency/About60Degrees  # GetParam() = About60Degrees"
  "HeadTurn/SystemFarTurnTest.InputFollowsAHeadTurnedFarTowardsTheOtherComputerWithinTheGatesLatency/About75Degrees  # GetParam() = About75Degrees"
  PROPERTIES COST 150 RUN_SERIAL TRUE)
