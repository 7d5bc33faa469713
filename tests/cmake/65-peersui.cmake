# Presence, the dashboard and the peers screen, offscreen against the scripted core.
if(TM_UI AND TARGET tm_peers_ui AND TARGET tm_shell_ui)
  tm_add_test(tm_peersui_test PREFIX "peersui." HOME peersui
    SOURCES tests/app/shell/ShellTestMain.cpp tests/app/peers/PresenceTest.cpp
      tests/app/shell/ui/DashboardViewTest.cpp tests/app/peers/ui/PeersTabViewTest.cpp
    LIBS tm_peers_ui tm_shell_ui Qt6::Test
    ENV "QT_QPA_PLATFORM=offscreen")
endif()
