#include "App/UserNotifications.hpp"
