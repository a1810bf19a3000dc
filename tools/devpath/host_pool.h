// Pool services for running firmware helpers in a host tool: a boot services table whose
// AllocatePool and FreePool are malloc and free, installed in gServices.
#pragma once

void InstallHostPool();
