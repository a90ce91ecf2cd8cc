# Build settings of the installer, each defined once. A publisher overrides them
# with -D on the cmake command line.
set(TARVIK_PUBLISHER_HOME_URL "https://www.zelto.example/" CACHE STRING "publisherHomeUrl: root of the publisher's site, ends in a slash")
set(TARVIK_USER_AGREEMENT_URL "https://www.zelto.example/UserProtocol" CACHE STRING "userAgreementUrl: https, path /UserProtocol")
set(TARVIK_PRIVACY_POLICY_URL "https://www.zelto.example/PrivacyProtocol" CACHE STRING "privacyPolicyUrl: https, path /PrivacyProtocol")
# customerServiceChatUrl is https://<host>/phone_webChat.html?accountId=<id>&chatId=<id>.
set(TARVIK_CUSTOMER_SERVICE_HOST "www.zelto.example" CACHE STRING "customerServiceChatUrl: host of the web chat")
set(TARVIK_CUSTOMER_SERVICE_ACCOUNT_ID "10001" CACHE STRING "customerServiceChatUrl: accountId")
set(TARVIK_CUSTOMER_SERVICE_CHAT_ID "1" CACHE STRING "customerServiceChatUrl: chatId")

configure_file(${CMAKE_CURRENT_LIST_DIR}/settings.h.in ${CMAKE_BINARY_DIR}/generated/settings.h @ONLY)
