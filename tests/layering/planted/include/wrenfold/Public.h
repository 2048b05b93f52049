/*
 * Declares a single ForTesting function at global scope, without defining it.
 */
#pragma once

void ResetPublicStateForTesting();
