// Placeholder: the page's words and languages come with the real page.
"use strict";
