/*
 * Allocates a new meter device on each create() and keeps no pointer to it.
 */
#include "plugin/mirnakpx48_provider.h"

#include "meter/mirnakpx48.h"

MirnakPX48Provider::~MirnakPX48Provider() = default;

SMDSPDevice* MirnakPX48Provider::create() const { return new MirnakPX48(); }
