// The platform's boot option order and visibility policies.
#pragma once

// Copies one item of the platform's setup-item variable into "Setup", now and whenever its provider
// protocol is installed.
void SyncSetupItemVariable();

// Hides two known network HTTP options.
void HideRealtekHttpOption();

// Gives every option its device-kind tag and group index.
void AssignOptionTags();

// Sets the Windows To Go options aside.
void SetAsideWindowsToGoOptions();

// Puts them back at their group's position.
void RestoreWindowsToGoOptions();

// Hides HTTP options with a URI or Wi-Fi path.
void HideHttpUriOptions();

// Numbers the options that have no number yet.
void NumberNewOptions();

// Places new options first, last or in order, as "NewOptionPolicy" says.
void ApplyNewOptionPolicy();

// Writes "DefaultBootOrder".
void SaveDefaultBootOrder();
