/*
 * Links in and runs the payload's initialiser, outside any namespace as Q_INIT_RESOURCE requires.
 */
#include "payloadresource.h"

#include <QtGlobal>

void initPayloadResource()
{
    Q_INIT_RESOURCE(tarvik_payload);
}
