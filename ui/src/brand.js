export const PRODUCT_NAME = 'CINDERVALE';
