# tm_stores: the settings, the sign-in and signing history, the messaging store, local
# notifications, the time labels and the clock. No widgets.
find_package(Qt6 REQUIRED COMPONENTS Concurrent)
find_package(QCoro6 REQUIRED COMPONENTS DBus)
add_library(tm_stores STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../Clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../TimeLabels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../SettingsController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../ActivityStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../NotificationService.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../MessagingStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../MessagingRecords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../MessageLog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../JsonPullReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../JsonWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../BackgroundWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../StoreJournal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../StoredText.cpp)
target_include_directories(tm_stores PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tm_stores PUBLIC platform_base Qt6::Core Qt6::DBus Qt6::Concurrent QCoro6::Core
  QCoro6::DBus OpenSSL::Crypto nlohmann_json::nlohmann_json tm_identities)
