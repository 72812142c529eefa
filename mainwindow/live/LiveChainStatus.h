#pragma once

// How a request chain of going live or of stopping ended.
enum LiveRequestChainStatus : int { LiveChainSuccess = 0, LiveChainFailed = 1, LiveChainRetry = 2 };
