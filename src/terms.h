#pragma once
// The terms question before anything is installed.

// True when the user accepted. When the input has ended, no answer can come: a refusal.
bool acceptTerms();
