// The chat application: one script, the same for every edition. What an
// edition adds comes from window.APP and from extension objects registered
// through window.Sunmere (extensions.js). Files joined in the order of order.txt.
(function () {
'use strict';
