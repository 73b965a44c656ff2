// The page state that the frame and the features share: the settings, the connection and the
// default download folder. Nothing here touches the DOM; a feature keeps its own state beside
// its modules (the explorer's in explorer/state.js).
export const uiState = {
  settings: null, // the Settings record of settings_get (read again after every sign-in)
  conn: null, // the AccountInfo of the connection
  defaultDownloadDir: '',
};
