// The Lottie names (module build, at start-up, each where the start-up order places it): the
// demand functions that say what a document needs loaded first, and the Lottie list (the
// animation classes and their makers, constants, enumerations and the slot text record).
#pragma once

namespace tarvo::render {

void registerGifEncodedDemand();
void registerLottieList();
void registerSkottieGifDemand();
void registerSkottieRawGifDemand();
void registerSkottieTextDemand();
void registerSkottieRawTextDemand();

}  // namespace tarvo::render
