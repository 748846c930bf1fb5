#pragma once
/* filled in by its area */
