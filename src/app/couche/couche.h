// The form layer at once, for the windows: what they expect of a form
// library, on Qt Widgets.
#pragma once

#include "bip.h"
#include "dialogue_message.h"
#include "erreurs.h"
#include "fenetre.h"
#include "focaliser.h"
#include "message.h"
#include "minuterie.h"
#include "modal.h"
#include "texte_1252.h"
