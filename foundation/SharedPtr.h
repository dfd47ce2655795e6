#pragma once
// placeholder for the smoke build
